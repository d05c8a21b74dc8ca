function defaults = option_defaults(fn, name, fusion)
% OPTION_DEFAULTS  The name-value options of a solver entry point and their defaults.
%
%   DEFAULTS = OPTION_DEFAULTS(FN) for 'fused_precision' or
%   'fused_precision_path': one table for both, so that an option they
%   share has one default. PARSE_OPTIONS matches the caller's names to it.
%
%   V = OPTION_DEFAULTS(FN, NAME, FUSION) is the default of an option that
%   depends on the penalty ([] in the table): 'NumLambda2'.
  defaults = struct('SampleSizes', [], 'Weights', 'samples', 'Standardize', false, ...
                    'Tolerance', 1e-6, 'Method', 'newton', 'MaxIterations', 200, 'Parallel', 1, ...
                    'Screening', true, 'LowMemory', [], 'Verbose', false, ...
                    'Fusion', 'chain', 'PenalizeDiagonal', false, 'PenaltyWeights', [], ...
                    'VariableNames', {{}}, 'LayerNames', {{}}, 'Missing', 'error');
  switch fn
    case 'fused_precision'
      defaults.Start = [];
    case 'fused_precision_path'
      % sqrt(n_k): measured the best on layers of unequal size (docs/selection.md).
      defaults.Weights = 'sqrt';
      path = struct('Criterion', [], 'EBICGamma', 0.5, 'KeepAll', false, ...
                    'NumLambda1', 10, 'NumLambda2', [], 'Lambda1Ratio', 0.1, ...
                    'Subsamples', 20, 'StarsBeta', 0.05, 'StarsVariables', 500, 'Folds', 5, 'Seed', 1, ...
                    'Permutations', 200, 'EarlyStop', true, 'SubsampleTolerance', 1e-4);
      for field = fieldnames(path).'
        defaults.(field{1}) = path.(field{1});
      end
      if nargin > 1
        % 'all' splits its layers off just below its fusion bound, where its
        % grid crowds (PATH_LAMBDA2_GRID); 13 points keep each step within 34%
        % of lambda2 down to a quarter of the bound (docs/selection.md).
        byFusion = struct('NumLambda2', struct('chain', 9, 'all', 13, 'group', 9));
        defaults = byFusion.(name).(fusion);
      end
    otherwise
      error('option_defaults:unknown', 'no option table for %s.', fn);
  end
end
