function E = fused_edges(fit, varargin)
% FUSED_EDGES  The edge list of a fit: one row per pair that is an edge in any layer.
%
%   E = FUSED_EDGES(FIT)
%   E = FUSED_EDGES(FIT, 'Output', 'struct')
%
%   FIT is a fit of FUSED_PRECISION, a path of FUSED_PRECISION_PATH (its
%   chosen fit), or a fit's Theta alone. A pair i < j is an edge in layer k
%   where Theta_k(i,j) is not zero. E has one row per pair that is an edge
%   in at least one layer, ordered by i, then j, with
%     source, target       the names of variables i and j (FIT.variableNames,
%                          from the option 'VariableNames'; 'V1', ... without)
%     i, j                 their numbers
%     value                1-by-K: Theta_k(i,j) in each layer (0 where the
%                          pair is no edge), on the scale of FIT.Theta
%     partialCorrelation   1-by-K: -Theta_k(i,j)/sqrt(Theta_k(i,i)*Theta_k(j,j))
%     layers               the number of layers in which it is an edge
%     changes              the number of its changes between layers, by the
%                          rule the path's report counts with (below): the
%                          sum over all rows is the report's count
%     changeKind           1-by-n, one entry per pair of layers the penalty
%                          compares (the path's report.layerPairs: layers k
%                          and k+1 for 'chain', every pair in the order of
%                          nchoosek(1:K, 2) otherwise): 0 no change, 1 the
%                          edge appears, 2 it vanishes, 3 it changes value
%     status               what the penalty of the fit ('Fusion') says of it,
%                          with the layers named by FIT.layerNames:
%       'chain' (ordered layers): 'shared' (an edge in every layer with one
%               value of Theta_ij: the fusion tied it; the partial
%               correlations may still differ a little, since each layer
%               has its own diagonal), or each change between consecutive
%               layers in layer order: 'appears at B2', 'vanishes at B3',
%               'changes value at B2, B3', 'appears at B2; vanishes at B4'
%       'all' (conditions without an order; changes between any two of
%               them): 'shared', 'values differ' (in every layer), or
%               'only in B1, B3' (with '; values differ' where they do)
%       'group' (a shared support; values differ by design and are not
%               counted): 'in every layer', or 'only in B1, B3'
%   With a fit of stability selection (the path's fit with the default
%   'Criterion', which carries the selection's frequencies in FIT.stability,
%   measured at the chosen weights), also
%     edgeStability        1-by-K: the share of the half-samples in which the
%                          pair was an edge of layer k
%     changeStability      1-by-(K-1): the share in which its value differed
%                          between layers k and k+1
%
%   E is a table where the host has tables (MATLAB; value and
%   partialCorrelation are then K-column variables), and an m-by-1 struct
%   array otherwise (Octave), one element per edge; 'Output', 'struct'
%   gives the struct array everywhere. For the whole list at once in Octave,
%   vertcat(E.value) is the m-by-K matrix of values and {E.source} the names.
%   FUSED_EXPORT writes the same rows to a CSV or GraphML file.
%
%   Errors (identifier fused_edges:<mnemonic>): badFit (not a fit: no
%   layer, layers of different sizes, a value that is not finite, a Theta
%   that is not symmetric), badNames (the fit's names are not one per
%   variable or layer), notPositiveDefinite (a diagonal entry that is not
%   positive), badOption.
%
%   Example:
%     Z = filter(1, [1 -0.6], randn(5, 90)).';     % a chain a-b-c-d-e
%     fit = fused_precision({Z(1:40, :), Z(41:90, :)}, 20, 5, 'Standardize', true, ...
%                           'VariableNames', {'a', 'b', 'c', 'd', 'e'});
%     E = fused_edges(fit);
%     E(1)                      % a-b, an edge in both layers
%
%   See also FUSED_EXPORT, FUSED_PARTIAL_CORRELATION, FUSED_PRECISION.
  fn = 'fused_edges';
  opts = parse_options(fn, struct('Output', 'auto'), varargin);
  output = check_value(fn, 'Output', opts.Output, 'choice', {'auto', 'struct', 'table'});
  hasTables = exist('table', 'builtin') == 5 || exist('table', 'file') == 2 || exist('table', 'class') == 8;
  if strcmp(output, 'table') && ~hasTables
    error([fn ':badOption'], 'Output ''table'' needs a host with tables (MATLAB); use ''struct''.');
  end
  R = edge_rows(fn, fit);
  names = {'source', 'target', 'i', 'j', 'value', 'partialCorrelation', 'layers', 'changes', 'changeKind', ...
           'status'};
  columns = {R.source, R.target, R.i, R.j, R.value, R.partialCorrelation, R.layers, R.changes, R.changeKind, ...
             R.status};
  if ~isempty(R.edgeStability)
    names = [names, {'edgeStability', 'changeStability'}];
    columns = [columns, {R.edgeStability, R.changeStability}];
  end
  if strcmp(output, 'table') || (strcmp(output, 'auto') && hasTables)
    E = table(columns{:}, 'VariableNames', names);
    return;
  end
  m = numel(R.i);
  fields = cell(1, 2 * numel(names));
  fields(1:2:end) = names;
  for c = 1:numel(columns)
    if iscell(columns{c})
      fields{2 * c} = columns{c};
    else
      fields{2 * c} = num2cell(columns{c}, 2);
    end
  end
  E = reshape(struct(fields{:}), m, 1);
end
