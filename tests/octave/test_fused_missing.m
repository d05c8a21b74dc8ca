function test_fused_missing(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% 'Missing', 'pairwise': the covariances against a literal pairwise
% computation written here, complete layers unchanged to the bit, the
% projection where pairwise covariances are indefinite, the fit on 10%
% missing values against the complete-data fit, the counts per layer, and
% the errors of missing data.
T = harness();
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);

%% Complete data: 'pairwise' changes nothing
X = seeded_layers(20, [100 120 110], 301, 10);
complete = fused_precision(X, 25, 10, 'Standardize', true);
same = fused_precision(X, 25, 10, 'Standardize', true, 'Missing', 'pairwise');
T.bits(same.Theta, complete.Theta, 'no NaN: the pairwise fit is the usual one, bit for bit');
T.ok(strcmp(same.options.Missing, 'pairwise') && isequal(same.missing, [0 0 0]), ...
     'the option and zero counts are recorded');

%% A literal pairwise covariance, where it is positive definite (n >> p)
rand('twister', 77);
Xm = X;
for k = 1:3
  Xm{k}(rand(size(Xm{k})) < 0.10) = NaN;
end
Xm{3} = X{3};                       % one complete layer
counts = cellfun(@(x) nnz(isnan(x)), Xm);
literal = zeros(20, 20, 3);
for k = 1:3
  for i = 1:20
    for j = 1:20
      both = ~isnan(Xm{k}(:, i)) & ~isnan(Xm{k}(:, j));
      a = Xm{k}(both, i);
      b = Xm{k}(both, j);
      literal(i, j, k) = sum((a - mean(a)) .* (b - mean(b))) / nnz(both);
    end
  end
end
literal(:, :, 3) = sample_covariances(X(3));
minEig = min(arrayfun(@(k) min(eig(corrcov(literal(:, :, k)))), 1:2));
T.ok(minEig > 1e-3, sprintf('the case needs no projection (smallest correlation eigenvalue %.3f)', minEig));
pairwise = fused_precision(Xm, 25, 10, 'Missing', 'pairwise', 'Tolerance', 1e-10);
reference = fused_precision(literal, 25, 10, 'SampleSizes', [100 120 110], 'Tolerance', 1e-10);
T.ok(isequal(pairwise.missing, counts) && counts(3) == 0 && all(counts(1:2) > 150), ...
     sprintf('missing values counted per layer (%s)', int2str(pairwise.missing)));
gap = max(abs(pairwise.Theta(:) - reference.Theta(:))) / max(abs(reference.Theta(:)));
T.ok(gap <= 1e-8, sprintf(['each entry from the rows where both are present, centred on their means: ' ...
                           'the fit on the literal covariances (%.1e)'], gap));

%% 10% missing at random against the complete-data fit
% Under 10% missing at random a pair of variables keeps 0.9^2 = 81% of its
% rows. The fit should move no more than a fit on the complete rows of a
% random 81% of the samples (at weights scaled to the sample, w_k = n_k):
% the loss of data is the same. Allowed: twice the median of five such
% subsample fits, and the edges of the two fits mostly the same (Jaccard
% index of the supports at least 0.8). Measure: ||Theta - Theta_complete||_F
% / ||Theta_complete||_F.
relative = @(A) norm(A(:) - complete.Theta(:)) / norm(complete.Theta(:));
Xr = X;
rand('twister', 901);
for k = 1:3
  Xr{k}(rand(size(Xr{k})) < 0.10) = NaN;
end
gappy = fused_precision(Xr, 25, 10, 'Standardize', true, 'Missing', 'pairwise');
subsample = zeros(1, 5);
for r = 1:5
  Xs = X;
  for k = 1:3
    n = size(X{k}, 1);
    Xs{k} = X{k}(randperm(n, round(0.81 * n)), :);
  end
  subsample(r) = relative(fused_precision(Xs, 25 * 0.81, 10 * 0.81, 'Standardize', true).Theta);
end
moved = relative(gappy.Theta);
jaccard = nnz(gappy.Theta ~= 0 & complete.Theta ~= 0) / nnz(gappy.Theta ~= 0 | complete.Theta ~= 0);
T.ok(gappy.converged && moved <= 2 * median(subsample), ...
     sprintf('10%% missing moves the fit by %.3f, 81%% subsamples by %.3f (median)', moved, median(subsample)));
T.ok(jaccard >= 0.8, sprintf('10%% missing keeps the edges (Jaccard %.2f)', jaccard));
% Listwise deletion, the usual alternative, keeps only the rows with no NaN
% (0.9^20, about 12%): it fails the same bound (the bound can fail).
listwise = Xr;
for k = 1:3
  listwise{k} = X{k}(~any(isnan(Xr{k}), 2), :);
end
kept = cellfun(@(x) size(x, 1), listwise) ./ [100 120 110];
listMove = relative(fused_precision(listwise, 25 * mean(kept), 10 * mean(kept), 'Standardize', true).Theta);
T.ok(listMove > 2 * median(subsample), sprintf(['listwise deletion (%.0f%% of the rows kept) moves the ' ...
     'fit by %.3f, beyond the bound'], 100 * mean(kept), listMove));

%% Indefinite pairwise covariances (n < p): projected, and the fit solves
Xs = seeded_layers(30, [20 25], 55, 6);
rand('twister', 3);
for k = 1:2
  Xs{k}(rand(size(Xs{k})) < 0.2) = NaN;
end
sparseFit = fused_precision(Xs, 10, 2, 'Standardize', true, 'Missing', 'pairwise');
pd = all(arrayfun(@(k) all(eig(sparseFit.Theta(:, :, k)) > 0), 1:2));
T.ok(sparseFit.converged && pd && all(sparseFit.edges > 0), ...
     sprintf('n < p with 20%% missing: converged, positive definite, edges %s', int2str(sparseFit.edges)));
literalS = zeros(30, 30);
for i = 1:30
  for j = 1:30
    both = ~isnan(Xs{1}(:, i)) & ~isnan(Xs{1}(:, j));
    a = Xs{1}(both, i); b = Xs{1}(both, j);
    literalS(i, j) = sum((a - mean(a)) .* (b - mean(b))) / nnz(both);
  end
end
T.ok(min(eig(corrcov(literalS))) < -1e-3, 'that case needs the projection (indefinite pairwise correlations)');
T.ok(max(abs(sparseFit.scale(:, 1) - sqrt(diag(literalS)))) <= 1e-12 * max(sparseFit.scale(:, 1)), ...
     'the projection keeps each variance (the scale of Standardize)');

%% Errors
inf1 = Xm;
inf1{1}(2, 2) = Inf;
gone = Xm;
gone{2}(:, 4) = NaN;
gone{2}(7, 4) = 1;
apart = X;
apart{1}(1:50, 3) = NaN;
apart{1}(50:100, 5) = NaN;
flat = X;
flat{1}(:, 6) = 2;
flat{1}(1:3, 6) = NaN;
tiny = flat;
tiny{1}(:, 6) = 1e-170 * X{1}(:, 6);     % not constant, but its variance underflows
huge = flat;
huge{1}(9, 6) = 1e300;                   % its variance overflows
rows = {
  'nonFinite',     {Xm, 25, 10},                                  'NaN without Missing pairwise'
  'nonFinite',     {inf1, 25, 10, 'Missing', 'pairwise'},         'Inf is no missing value'
  'tooFewSamples', {gone, 25, 10, 'Missing', 'pairwise'},         'one value left of a variable'
  'tooFewSamples', {apart, 25, 10, 'Missing', 'pairwise'},        'a pair present together in one row'
  'zeroVariance',  {flat, 25, 10, 'Missing', 'pairwise'},         'a variable constant where present'
  'zeroVariance',  {tiny, 25, 10, 'Missing', 'pairwise'},         'a variable whose variance underflows'
  'nonFinite',     {huge, 25, 10, 'Missing', 'pairwise'},         'a variable whose variance overflows'
  'badOption',     {Xm, 25, 10, 'Missing', 'listwise'},           'an unknown Missing'
  'badOption',     {Xm, 25, 10, 'Missing', 1},                    'a number as Missing'
};
for r = 1:size(rows, 1)
  [mnemonic, args, what] = rows{r, :};
  snaps = cellfun(@snapshot, args, 'UniformOutput', false);
  T.error(['fused_precision:' mnemonic], @() fused_precision(args{:}), what);
  T.unchanged(args, snaps, what);
end
T.error('fused_precision_path:nonFinite', @() fused_precision_path(Xm, 25, 10), 'the path: NaN without pairwise');
path = fused_precision_path(Xm, [40 25], [10 0], 'Missing', 'pairwise');
T.ok(isequal(path.fit.missing, counts), 'the path''s fit reports the missing values');
T.finish();
end

function R = corrcov(C)
d = sqrt(diag(C));
R = C ./ (d * d.');
end
